# Thin wrappers over scripts/.
.PHONY: all bootstrap build test demo bench sanitize tsan fuzz clean

all: build

bootstrap:
	scripts/bootstrap

build: bootstrap
	scripts/build

test: build
	scripts/test

demo: build
	scripts/demo

bench: bootstrap
	scripts/bench

sanitize: bootstrap
	scripts/sanitize

tsan: bootstrap
	scripts/tsan

fuzz: bootstrap
	scripts/fuzz

clean:
	rm -rf build
