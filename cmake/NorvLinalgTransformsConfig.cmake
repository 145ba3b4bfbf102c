# Package config of the installed library: imports Norv::LinalgTransforms
# and the platform libraries it links (Norv::IR, Norv::Pass, Norv::InitAll,
# the dialects, ...), with the installed headers on their include path.
include(${CMAKE_CURRENT_LIST_DIR}/NorvLinalgTransformsTargets.cmake)
