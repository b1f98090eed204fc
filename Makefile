# make run   install dependencies, build, start the application
# make test  install dependencies, build, run every test
# make bench build and run the benchmarks
# make asan  build a Debug tree with AddressSanitizer and UBSan (build-asan/) and run every test in it

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

ASAN_DIR ?= build-asan
# Leak checking is off: Qt, fontconfig and the D-Bus library keep caches until exit by design. The strndup
# check is off: libxkbcommon-x11 (the keyboard map of a real X display) reads past a buffer with strndup.
# The sanitizer's own dlopen does not search the test programs' RUNPATH, so the runtime modules are named
# through the library path.
ASAN_ENV = LD_LIBRARY_PATH=$(abspath $(ASAN_DIR))/bundle/lib \
           ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:intercept_strndup=0 \
           UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: deps configure build run test bench asan clean

deps:
	./scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE); \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# With the built-in default server on this computer, the local sync server runs alongside the application.
run: build
	./scripts/run-with-sync-server $(BUILD_DIR)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD_DIR) --target benches -j $(JOBS)
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

asan: deps
	@if [ ! -f $(ASAN_DIR)/build.ninja ]; then \
	  cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOBRIN_SANITIZE=ON -DTOBRIN_BUILD_BENCH=OFF; \
	fi
	cmake --build $(ASAN_DIR) -j $(JOBS)
	$(ASAN_ENV) ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS) --timeout 900

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
