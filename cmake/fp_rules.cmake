# The floating-point rules of every target in this tree: the programs, the
# tests, the benchmarks, the tools and the fuzz build (tools/fuzz, a project of
# its own that includes this file too). Link the target `fp_rules`; libraries
# whose headers hold inline vector code pass it on (PUBLIC), so that every file
# that sees those headers is compiled for the same machine.
include_guard(GLOBAL)

option(NATIVE "Tune for the build machine (-march=native)" ON)

add_library(fp_rules INTERFACE)
# Every printed digit depends on each floating-point operation being rounded on
# its own: no fused multiply-add, no reassociation, no fast-math of any kind.
target_compile_options(fp_rules INTERFACE -ffp-contract=off -fno-fast-math)
if(NATIVE)
  target_compile_options(fp_rules INTERFACE -march=native)
endif()
