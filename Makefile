# Thin front over the CMake presets. `make test` builds both builds and runs
# every suite, then prints each preset's build and test time; `make run`
# boots the driver on the default simulated board; `make bench` builds the
# benchmarks optimised and prints their table.
HOST_PRESETS := host asan tsan
SETUP := scripts/setup
TIMES := build/times

.PHONY: all setup test run build firmware format clean bench

all: build

setup:
	@$(SETUP)

define preset_rules
.PHONY: build-$(1) test-$(1)
build-$(1): setup
	@mkdir -p $(TIMES) && start=$$$$(date +%s) && \
	  cmake --preset $(1) >/dev/null && cmake --build --preset $(1) && \
	  echo $$$$(( $$$$(date +%s) - start )) > $(TIMES)/build-$(1)
test-$(1): build-$(1)
	@start=$$$$(date +%s) && ctest --preset $(1) && \
	  echo $$$$(( $$$$(date +%s) - start )) > $(TIMES)/test-$(1)
endef
$(foreach p,$(HOST_PRESETS) firmware,$(eval $(call preset_rules,$(p))))

build: $(addprefix build-,$(HOST_PRESETS) firmware)

firmware: build-firmware

run: build-host
	@build/host/tools/bootcpu-sim run default

test: $(addprefix test-,firmware $(HOST_PRESETS))
	@echo "all suites passed (firmware image, host, asan, tsan)"
	@printf '%-10s %8s %8s\n' preset build test
	@for p in firmware $(HOST_PRESETS); do \
	  printf '%-10s %7ss %7ss\n' $$p $$(cat $(TIMES)/build-$$p) $$(cat $(TIMES)/test-$$p); done

bench: setup
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench
	@bench/run-all build/bench

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
