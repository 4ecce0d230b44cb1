# The two commands of the README, plus conveniences. Each target first makes
# sure the tools are there (scripts/setup.sh installs what is missing).
.PHONY: run run-native check test test-native test-asan test-windows bench fuzz package abi-check abi-update setup clean

JOBS ?= $(shell nproc)

setup:
	@sh scripts/setup.sh

run: setup
	cmake --preset windows -DCORVANE_BUILD_TESTS=OFF >/dev/null
	cmake --build --preset windows --target hello -j $(JOBS)
	sh cmake/wine-run.sh build/windows/hello.exe

run-native: setup
	cmake --preset native-release -DCORVANE_BUILD_TESTS=OFF >/dev/null
	cmake --build --preset native-release --target hello -j $(JOBS)
	./build/native-release/hello

# The day-to-day loop: lint, the native tests and the sanitizer tests, in
# the default allocator mode (make test runs the unit tests in both).
check: setup
	CORVANE_STAGES="lint native asan" CORVANE_TEST_POOL=0 sh scripts/test.sh

# The full gate, as CI runs it.
test: setup
	sh scripts/test.sh

test-native: setup
	cmake --preset native -DCORVANE_BUILD_TESTS=ON >/dev/null
	cmake --build --preset native -j $(JOBS)
	ctest --preset native -j $(JOBS)

test-asan: setup
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-windows: setup
	cmake --preset windows -DCORVANE_BUILD_TESTS=ON >/dev/null
	cmake --build --preset windows -j $(JOBS)
	ctest --preset windows -j $(JOBS); status=$$?; sh scripts/wine-stop.sh build/windows; exit $$status

bench: setup
	sh scripts/bench.sh

fuzz: setup
	sh scripts/fuzz.sh

# The Debian package and the Windows zip, in build/packages.
package: setup
	JOBS=$(JOBS) sh scripts/package.sh

# The shared library against the ABI baseline in abi/; taking a new baseline.
abi-check: setup
	sh scripts/abi-check.sh

abi-update: setup
	sh scripts/abi-update.sh

clean:
	rm -rf build
