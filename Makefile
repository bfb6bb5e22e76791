# Thin front over the CMake presets. `make test` builds both builds and runs
# every suite; `make run` boots the driver on the default simulated board.
PRESETS_HOST := host asan tsan
SETUP := scripts/setup

.PHONY: all setup test build firmware format clean $(addprefix test-,$(PRESETS_HOST)) $(addprefix build-,$(PRESETS_HOST) firmware)

all: build

setup:
	@$(SETUP)

build: setup $(addprefix build-,$(PRESETS_HOST) firmware)

build-%:
	@cmake --preset $* >/dev/null
	@cmake --build --preset $*

firmware: setup build-firmware

test-%: build-%
	@ctest --preset $*

test: setup build-firmware $(addprefix test-,$(PRESETS_HOST))
	@echo "all suites passed (host, asan, tsan) and the firmware build compiled"

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
