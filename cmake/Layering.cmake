# Tests of the layering: the tree itself, and the check on small trees that
# break it.
string(REPLACE ";" "," kvx_layer_text "${KVX_LAYERS}")
set(kvx_layer_check ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake)

add_test(NAME Layering.ProductionIncludesLookDown
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DLAYERS=${kvx_layer_text}
          -DREADME=${CMAKE_SOURCE_DIR}/README.md -P ${kvx_layer_check})

# Two folders, low below high: low's production header includes high's, which
# is reported; low's test includes high's header too, which is allowed.
set(kvx_upward ${CMAKE_BINARY_DIR}/layering/upward)
file(WRITE ${kvx_upward}/low/low.h "#include \"low/other.h\"\n#include \"high/high.h\"\n")
file(WRITE ${kvx_upward}/low/other.h "#include <vector>\n")
file(WRITE ${kvx_upward}/low/tests/low_test.cpp "#include \"high/high.h\"\n")
file(WRITE ${kvx_upward}/high/high.h "  #  include \"low/low.h\"\n")
add_test(NAME Layering.CheckReportsUpwardInclude
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${kvx_upward} -DLAYERS=low,high -P ${kvx_layer_check})
set_tests_properties(Layering.CheckReportsUpwardInclude PROPERTIES
  PASS_REGULAR_EXPRESSION "low/low.h includes high/high.h: high/ is above low/"
  FAIL_REGULAR_EXPRESSION "low/tests/|low/other.h|high/high.h includes")

# A folder of sources outside the list, and a README table out of order.
set(kvx_unlisted ${CMAKE_BINARY_DIR}/layering/unlisted)
file(WRITE ${kvx_unlisted}/low/low.h "\n")
file(WRITE ${kvx_unlisted}/stray/stray.h "\n")
file(WRITE ${kvx_unlisted}/README.md "| `high/` | h |\n| `low/` | l |\n")
file(MAKE_DIRECTORY ${kvx_unlisted}/high)
add_test(NAME Layering.CheckReportsUnlistedFolderAndReadmeOrder
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${kvx_unlisted} -DLAYERS=low,high -DREADME=${kvx_unlisted}/README.md
          -P ${kvx_layer_check})
set_tests_properties(Layering.CheckReportsUnlistedFolderAndReadmeOrder PROPERTIES
  PASS_REGULAR_EXPRESSION "stray/ holds sources but is not in the layer list.*README's Layout table lists \\[high low\\]; the folders from the bottom up are \\[low high\\]")
