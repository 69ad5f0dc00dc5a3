# Convenience front to CMake.
#   make                 build the tool into build/volmint
#   make check           build everything and run every test
#   make check-sanitize  the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   make check-kernel    the Linux kernel's hfs driver, under QEMU, reads and writes images
#   make install         install volmint, its manual page and the builder library
#                        (PREFIX, DESTDIR)
#   make fuzz            fuzz the size parser for FUZZ_SECONDS (clang, libFuzzer)

BUILD ?= build
PREFIX ?= /usr/local
CXX ?= g++
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 60

.PHONY: all check check-sanitize check-kernel install fuzz clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_CXX_COMPILER=$(CXX) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

check: all
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

check-sanitize:
	$(MAKE) check BUILD=$(BUILD)-sanitize CMAKE_FLAGS="-DVOLMINT_SANITIZE=ON $(CMAKE_FLAGS)"

check-kernel: all
	cmake -S . -B $(BUILD) -DVOLMINT_KERNEL_TEST=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest -L kernel --output-on-failure --no-tests=error

install: all
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

# The seed corpus is the size syntax's worked examples and failures, one a line.
fuzz:
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVOLMINT_FUZZ=ON -DVOLMINT_TESTS=OFF
	cmake --build $(BUILD)-fuzz --target parsenum_fuzz -j $(JOBS)
	rm -rf $(BUILD)-fuzz/corpus && mkdir -p $(BUILD)-fuzz/corpus
	n=0; while IFS= read -r line; do n=$$((n+1)); printf '%s' "$$line" > $(BUILD)-fuzz/corpus/seed$$n; \
	  done < parsenum/fuzz_seeds.txt
	$(BUILD)-fuzz/parsenum_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	  -artifact_prefix=$(BUILD)-fuzz/ $(BUILD)-fuzz/corpus

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-fuzz
