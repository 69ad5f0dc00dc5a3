# Convenience front to CMake.
#   make                 build the tool into build/volmint
#   make check           build everything and run every test
#   make check-sanitize  the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   make install         install volmint and its manual page (PREFIX, DESTDIR)

BUILD ?= build
PREFIX ?= /usr/local
CXX ?= g++
JOBS ?= $(shell nproc)

.PHONY: all check check-sanitize install clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_CXX_COMPILER=$(CXX) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

check: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

check-sanitize:
	$(MAKE) check BUILD=$(BUILD)-sanitize CMAKE_FLAGS="-DVOLMINT_SANITIZE=ON $(CMAKE_FLAGS)"

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize
