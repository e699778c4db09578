# Vemla: `make run` builds and starts the console (SCRIPT=file.vm runs a script);
# `make test` builds and runs every test.  Both install missing packages first.
BUILD ?= build
TYPE ?= Release
JOBS ?= 2

.PHONY: all deps build run test bench debug clean

all: build

deps:
	@bash tools/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@./$(BUILD)/vemla-view $(SCRIPT)

test: build
	@cd $(BUILD) && ctest -j$(JOBS) --output-on-failure

bench: build
	@bash bench/deps.sh
	@python3 bench/run.py $(BUILD)/vemla-view

debug:
	@$(MAKE) build BUILD=build-debug TYPE=Debug

clean:
	rm -rf $(BUILD) build-debug
