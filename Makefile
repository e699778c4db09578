# Vemla: `make run` builds the interpreter and starts the console (SCRIPT=file.vm runs a
# script, ARGS="..." passes it arguments); `make test` builds everything and runs every test;
# `make bench` builds the benchmarks and runs them; `make install` and `make package` install
# the interpreter or make a Debian package of it.  All install missing packages first: what
# building and running needs, and for `make test` also what the tests need.
BUILD ?= build
TYPE ?= Release
JOBS ?= 2
# Release builds are optimised with a profile of the interpreter's own runs: an instrumented
# copy is built in $(BUILD)-pgo and run on training scripts (tools/pgo-train.sh), then the
# real build compiles with that profile.  PGO=0 builds without it.
PGO ?= 1

ifeq ($(TYPE)$(PGO),Release1)
  PGO_DIR := $(abspath $(BUILD))/pgo-profile
  PGO_CONFIG := -DVEMLA_PGO=USE -DVEMLA_PGO_DIR=$(PGO_DIR)
  PGO_STEP := profile
else
  PGO_CONFIG := -DVEMLA_PGO=
  PGO_STEP :=
endif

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

.PHONY: all deps test-deps configure profile build run test bench debug clean check-sanitize fuzz

all: build

deps:
	@bash tools/install-deps.sh

test-deps:
	@bash tools/install-deps.sh --test

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) $(PGO_CONFIG) >/dev/null

# The instrumented interpreter, rebuilt when its sources change, and a new profile from it.
profile: deps
	@cmake -S . -B $(BUILD)-pgo -DCMAKE_BUILD_TYPE=Release -DVEMLA_PGO=GENERATE \
	  -DVEMLA_PGO_DIR=$(PGO_DIR) >/dev/null
	@cmake --build $(BUILD)-pgo -j$(JOBS) --target vemla-view
	@bash tools/pgo-train.sh $(BUILD)-pgo/vemla-view $(PGO_DIR)

build: configure $(PGO_STEP)
	@cmake --build $(BUILD) -j$(JOBS)

run: configure $(PGO_STEP)
	@cmake --build $(BUILD) -j$(JOBS) --target vemla-view
	@./$(BUILD)/vemla-view $(SCRIPT_PATH) $(ARGS)

test: test-deps build
	@cd $(BUILD) && ctest -j$(JOBS) --output-on-failure

bench: configure $(PGO_STEP)
	@cmake --build $(BUILD) -j$(JOBS) --target vemla-view bench-load-mold bench-images bench-draw
	@bash bench/deps.sh
	@python3 bench/run.py $(BUILD)/vemla-view

debug:
	@$(MAKE) build BUILD=build-debug TYPE=Debug

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (clang), built in its
# own folder; any report fails the run (tools/check-sanitize.sh).
SAN_BUILD ?= build-sanitize
check-sanitize: test-deps
	@cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Release -DVEMLA_PGO= -DVEMLA_SANITIZE=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_ARGS) >/dev/null
	@cmake --build $(SAN_BUILD) -j$(JOBS)
	@bash tools/check-sanitize.sh $(SAN_BUILD) $(JOBS)

# Every fuzz entry point (fuzz/) built with libFuzzer in the sanitizer build's folder and run
# for SECONDS seconds per seed corpus; a finding fails the run and leaves its input in
# $(SAN_BUILD)/findings (tools/run-fuzz.sh).  FUZZERS=... runs only the named corpora
# (image-png, parse, ...).
SECONDS ?= 60
FUZZERS ?=
fuzz: test-deps
	@cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Release -DVEMLA_PGO= -DVEMLA_SANITIZE=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_ARGS) >/dev/null
	@cmake --build $(SAN_BUILD) -j$(JOBS) --target fuzzers
	@bash tools/run-fuzz.sh $(SAN_BUILD) $(SECONDS) $(FUZZERS)

clean:
	rm -rf $(BUILD) $(BUILD)-pgo build-debug $(SAN_BUILD)

# ==== Installation and the Debian package ====================================================
# `make install` installs the optimised interpreter, its window and painting modules, the
# demos, the manual page and the desktop entry under PREFIX (bin/, lib/vemla/, share/), staged
# under DESTDIR when that is set; `make uninstall` removes them again.  `make package` makes
# $(BUILD)/vemla_<version>_amd64.deb.
PREFIX ?= /usr/local
INSTALL_ROOT = $(DESTDIR)$(abspath $(PREFIX))

.PHONY: install uninstall package

install: configure $(PGO_STEP)
	@cmake --build $(BUILD) -j$(JOBS) --target vemla-view
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(abspath $(PREFIX))"

uninstall:
	rm -f "$(INSTALL_ROOT)/bin/vemla-view" "$(INSTALL_ROOT)/share/man/man1/vemla-view.1" \
	  "$(INSTALL_ROOT)/share/applications/vemla-panorel.desktop"
	rm -rf "$(INSTALL_ROOT)/lib/vemla" "$(INSTALL_ROOT)/share/vemla" "$(INSTALL_ROOT)/share/doc/vemla"

package: configure $(PGO_STEP)
	@cmake --build $(BUILD) -j$(JOBS) --target vemla-view
	@cd $(BUILD) && cpack -G DEB >/dev/null && ls -1 $(abspath $(BUILD))/vemla_*.deb
# ==== end of installation and the Debian package =============================================
