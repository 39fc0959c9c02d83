# Thin wrappers over scripts/.
.PHONY: all bootstrap build test demo bench release-check sanitize tsan fuzz clean

all: build

bootstrap:
	scripts/bootstrap

build: bootstrap
	scripts/build

test: build
	scripts/test

# The module alone: the demo needs no test binaries or tools.
demo: bootstrap
	scripts/demo

bench: bootstrap
	scripts/bench

release-check: bootstrap
	scripts/release-check

sanitize: bootstrap
	scripts/sanitize

tsan: bootstrap
	scripts/tsan

fuzz: bootstrap
	scripts/fuzz

clean:
	rm -rf build
