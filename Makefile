# Thin front over the CMake presets. `make test` builds both builds and runs
# every suite; `make run` boots the driver on the default simulated board.
HOST_PRESETS := host asan tsan
SETUP := scripts/setup

.PHONY: all setup test run build firmware format clean

all: build

setup:
	@$(SETUP)

define preset_rules
.PHONY: build-$(1) test-$(1)
build-$(1): setup
	@cmake --preset $(1) >/dev/null
	@cmake --build --preset $(1)
test-$(1): build-$(1)
	@ctest --preset $(1)
endef
$(foreach p,$(HOST_PRESETS) firmware,$(eval $(call preset_rules,$(p))))

build: $(addprefix build-,$(HOST_PRESETS) firmware)

firmware: build-firmware

run: build-host
	@build/host/tools/bootcpu-sim run default

test: $(addprefix test-,firmware $(HOST_PRESETS))
	@echo "all suites passed (firmware image, host, asan, tsan)"

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
