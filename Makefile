# zelm: the two commands a newcomer needs are `make run` and `make test`.
# Both install the packages that are missing (scripts/setup.sh) and build
# what they need; only the test targets also install the page tests' npm
# packages (scripts/setup-page-tests.sh), which running zelm does not need.
#
#   make test     every test: native build + CTest, Windows build + CTest
#                 under wine, each fuzzer for a short fixed time
#   make fuzz     the fuzzers alone, each for FUZZ_SECONDS (300), inputs up
#                 to FUZZ_MAX_LEN bytes (1 MiB)
#   make check    the fast loop: native build and its tests only
#   make bench    the benchmark binaries (native, release build)
#   make run      zelm for a newcomer: the service role and the tray app on
#                 a data folder inside the checkout (see below)

JOBS    ?= $(shell nproc)
NATIVE  := build/linux
WINDOWS := build/windows
BENCH   := build/bench
FUZZ    := build/fuzz
# Seconds per fuzzer: `make fuzz` on its own runs long, `make test` keeps the
# whole fuzz step within about three minutes.
FUZZ_SECONDS      ?= 300
TEST_FUZZ_SECONDS ?= 25
# The longest input a fuzzer makes up: 1 MiB on its own, short in `make test`.
FUZZ_MAX_LEN      ?= 1048576
TEST_FUZZ_MAX_LEN ?= 16384
CMAKE_COMMON := -G Ninja -DZELM_WERROR=ON

.PHONY: all setup setup-tests native windows check test test-native test-windows bench fuzz run clean

all: native

setup:
	@scripts/setup.sh

setup-tests: setup
	@scripts/setup-page-tests.sh

# Configuring again each time is cheap and picks up folders that gained a
# CMakeLists.txt since the last run.
native: | setup
	@cmake -S . -B $(NATIVE) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELM_BENCHMARKS=OFF >/dev/null
	cmake --build $(NATIVE) -j $(JOBS)

windows: | setup
	@cmake -S . -B $(WINDOWS) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DZELM_BENCHMARKS=OFF >/dev/null
	cmake --build $(WINDOWS) -j $(JOBS)

test-native: native | setup-tests
	cd $(NATIVE) && ctest --output-on-failure -j $(JOBS)

test-windows: windows
	cd $(WINDOWS) && ctest --output-on-failure -j $(JOBS)

check: test-native

test: setup-tests
	$(MAKE) test-native
	$(MAKE) test-windows
	@if [ -f fuzz/CMakeLists.txt ]; then $(MAKE) fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS) FUZZ_MAX_LEN=$(TEST_FUZZ_MAX_LEN); fi

fuzz: | setup
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZELM_FUZZERS=ON -DZELM_BENCHMARKS=OFF \
	  -DZELM_FUZZ_SECONDS=$(FUZZ_SECONDS) -DZELM_FUZZ_MAX_LEN=$(FUZZ_MAX_LEN)
	cmake --build $(FUZZ) -j $(JOBS) --target fuzzers
	cd $(FUZZ) && ctest --output-on-failure -L fuzz

bench: | setup
	cmake -S . -B $(BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELM_BENCHMARKS=ON
	cmake --build $(BENCH) -j $(JOBS)
	@for b in $(BENCH)/bench/*_bench; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

# What a user has after installing, on the data folder run/data of this
# checkout: the service role in the background (as systemd would run it,
# but with the hosts file run/data/hosts instead of /etc/hosts;
# ZELM_HOSTS_FILE is honoured only together with ZELM_DATA_DIR) and the
# tray app in the foreground (--portable: no install check), the log lines
# of both on the terminal. Quitting the tray app (its menu, "zelm beenden")
# or Ctrl-C stops both. A fresh folder holds no block, so nothing is ended
# and no hosts entry is written until a block exists. The tray app logs the
# port its LAN server listens on ("LAN lauscht auf Port N"): a new one at
# every start unless ZELM_LAN_PORT is set.
RUN_DATA := $(CURDIR)/run/data

run: native
	@mkdir -p $(RUN_DATA)
	@export ZELM_DATA_DIR=$(RUN_DATA) ZELM_HOSTS_FILE=$(RUN_DATA)/hosts ZELM_LOG_STDERR=1; \
	  $(NATIVE)/app/zelm --service & service=$$!; \
	  trap 'kill -TERM $$service 2>/dev/null; wait $$service' EXIT; \
	  trap 'exit 130' INT TERM; \
	  $(NATIVE)/app/zelm --portable

clean:
	rm -rf build
