#!/usr/bin/env python3
"""The C library as a program outside this tree takes it: installed with `cmake --install`, a C99
program compiled with -std=c99 -pedantic against the installed header, linked once against the
static and once against the shared library through the installed pkg-config file, each rendering
the whole song at tick 1 with the golden hash.

  installed_library.py install BUILD PREFIX        (the fixture: a fresh install into PREFIX)
  installed_library.py c99 PREFIX SONGTOOL SOURCE HASH WORKDIR
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def install(build, prefix):
    shutil.rmtree(prefix, ignore_errors=True)
    run(["cmake", "--install", build, "--prefix", prefix])
    for part in ("include/veltrane.h", "lib/libveltrane.a", "lib/libveltrane.so.1",
                 "lib/pkgconfig/veltrane.pc", "lib/cmake/Veltrane/VeltraneConfig.cmake"):
        if not os.path.exists(os.path.join(prefix, part)):
            sys.exit(f"the install lacks {part}")
    print(f"installed into {prefix}")


def c99(prefix, songtool, source, expected, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    run([songtool, "compile", source, "--c-header", "-o", os.path.join(work, "song.h")])
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"))
    cflags = run(["pkg-config", "--cflags", "veltrane"], env=env).split()
    compile_flags = ["cc", "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror", "-O2", *cflags, "-I", work,
                     os.path.join(HERE, "c99_render.c")]
    static_libs = [os.path.join(prefix, "lib", "libveltrane.a")] + [
        flag for flag in run(["pkg-config", "--static", "--libs", "veltrane"], env=env).split()
        if flag != "-lveltrane" and not flag.startswith("-L")]
    shared_libs = run(["pkg-config", "--libs", "veltrane"], env=env).split()
    programs = {
        "static": (static_libs, {}),
        "shared": (shared_libs, {"LD_LIBRARY_PATH": os.path.join(prefix, "lib")}),
    }
    failed = False
    for name, (libs, extra_env) in programs.items():
        program = os.path.join(work, f"c99_render_{name}")
        run([*compile_flags, "-o", program, *libs])
        linked = run(["ldd", program], env=dict(os.environ, **extra_env))
        if ("libveltrane.so" in linked) != (name == "shared"):
            print(f"{name}: the program links the library the wrong way:\n{linked}")
            failed = True
        result = subprocess.run([program, expected], capture_output=True, text=True,
                                env=dict(os.environ, **extra_env))
        print(f"{name}: {result.stdout.strip()}{result.stderr.strip()}")
        if result.returncode != 0:
            print(f"{name}: expected {expected}")
            failed = True
    sys.exit(1 if failed else 0)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "install":
        install(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 7 and sys.argv[1] == "c99":
        c99(*sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
