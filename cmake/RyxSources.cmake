# The library's sources by folder, for every build that compiles them (the
# product's build and the fuzz build). The folders are layers, lowest first:
# each may include its own headers and those of the layers below it.
get_filename_component(RYX_ROOT_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The public header: plain records that every layer passes around.
set(RYX_API_DIR ${RYX_ROOT_DIR}/code/depth/include)

set(RYX_LAYERS base imgproc rectify depth)
set(RYX_LAYER_DIR_base ${RYX_ROOT_DIR}/src/ryxBase)
set(RYX_LAYER_DIR_imgproc ${RYX_ROOT_DIR}/src/imgproc)
set(RYX_LAYER_DIR_rectify ${RYX_ROOT_DIR}/code/rectify/src)
set(RYX_LAYER_DIR_depth ${RYX_ROOT_DIR}/code/depth/src)

set(RYX_SOURCES)
foreach(layer ${RYX_LAYERS})
  file(GLOB RYX_LAYER_SOURCES_${layer} CONFIGURE_DEPENDS
       ${RYX_LAYER_DIR_${layer}}/*.cpp ${RYX_LAYER_DIR_${layer}}/*.c)
  list(APPEND RYX_SOURCES ${RYX_LAYER_SOURCES_${layer}})
endforeach()

# The host stand-ins for the phone's logger and properties.
set(RYX_HOST_PLATFORM_DIR ${RYX_ROOT_DIR}/platform/host)
file(GLOB RYX_HOST_PLATFORM_SOURCES CONFIGURE_DEPENDS ${RYX_HOST_PLATFORM_DIR}/*.cpp)
