# Runs one fuzz target for a fixed number of inputs, starting from its committed seeds and
# using its dictionary; fails when the target crashes or a sanitizer reports. New inputs and
# a crashing input go to the folder WORK in the build tree, never into the seed folder.
#   cmake -DFUZZER=<exe> -DDICT=<file> -DSEEDS=<dir> -DRUNS=<n> -DWORK=<dir> -P fuzz_smoke.cmake
foreach(var FUZZER DICT SEEDS RUNS WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "fuzz_smoke.cmake needs -D${var}=...")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -seed=1 -dict=${DICT} -artifact_prefix=${WORK}/
          -print_final_stats=1 ${WORK}/corpus ${SEEDS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}); the input that failed is in ${WORK}")
endif()
