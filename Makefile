# Vemla: `make run` builds the interpreter and starts the console (SCRIPT=file.vm runs a
# script, ARGS="..." passes it arguments); `make test` builds everything and runs every test;
# `make bench` builds the benchmarks and runs them.  All install missing packages first.
BUILD ?= build
TYPE ?= Release
JOBS ?= 2

# A relative SCRIPT names a file from where make was called, also under `make -C dir`: make
# changes into dir, but the shell's PWD still names the caller's directory.  When PWD is not
# set, or the file is not there, the name is taken from this directory.
CALLER_DIR := $(if $(PWD),$(PWD),$(CURDIR))
ifneq ($(SCRIPT),)
  ifeq ($(filter /%,$(SCRIPT)),)
    SCRIPT_PATH := $(if $(wildcard $(CALLER_DIR)/$(SCRIPT)),$(CALLER_DIR)/$(SCRIPT),$(abspath $(SCRIPT)))
  else
    SCRIPT_PATH := $(SCRIPT)
  endif
endif

.PHONY: all deps configure build run test bench debug clean

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

run: configure
	@cmake --build $(BUILD) -j$(JOBS) --target vemla-view
	@./$(BUILD)/vemla-view $(SCRIPT_PATH) $(ARGS)

test: build
	@cd $(BUILD) && ctest -j$(JOBS) --output-on-failure

bench: configure
	@cmake --build $(BUILD) -j$(JOBS) --target vemla-view bench-load-mold bench-images
	@bash bench/deps.sh
	@python3 bench/run.py $(BUILD)/vemla-view

debug:
	@$(MAKE) build BUILD=build-debug TYPE=Debug

clean:
	rm -rf $(BUILD) build-debug
