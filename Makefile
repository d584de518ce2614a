# The two commands that matter: `make run` and `make test`. Both install what
# is missing first, then configure and build into build/.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
# Where `make run` keeps the stand-alone node's data, and the player it runs.
RUN_DIR ?= $(BUILD_DIR)/run
RUN_USER ?= captain

.PHONY: all deps configure build test run bench fuzz screenshots asan tsan clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -LE fuzz $(CTEST_ARGS)

run: build
	RUN_DIR=$(RUN_DIR) RUN_USER=$(RUN_USER) ./scripts/run.sh $(BUILD_DIR)

bench: build
	cmake --build $(BUILD_DIR) --target benchmarks -j $(JOBS)
	./scripts/run-benchmarks.sh $(BUILD_DIR)

# Review pictures of every screen scene: build/screenshots/index.html. Offscreen
# by default; SCREENSHOTS_X11=1 draws through a virtual X server instead.
screenshots: build
	cmake --build $(BUILD_DIR) --target tlk_screenshots -j $(JOBS)
ifeq ($(SCREENSHOTS_X11),1)
	XDG_RUNTIME_DIR=$(abspath $(BUILD_DIR))/test-runtime QT_QPA_PLATFORM=xcb xvfb-run -a $(BUILD_DIR)/frontend/tlk_screenshots $(BUILD_DIR)/screenshots
else
	XDG_RUNTIME_DIR=$(abspath $(BUILD_DIR))/test-runtime QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/frontend/tlk_screenshots $(BUILD_DIR)/screenshots
endif

# Long randomised runs of the parsers of outside data; not part of `make test`.
fuzz: build
	cmake --build $(BUILD_DIR) --target fuzz_programs -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -L fuzz $(CTEST_ARGS)

# The tests under AddressSanitizer with UndefinedBehaviorSanitizer, and under
# ThreadSanitizer, each in its own build folder; not part of `make test`.
asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTLK_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) -LE fuzz $(CTEST_ARGS)

tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTLK_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -LE fuzz $(CTEST_ARGS)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan
