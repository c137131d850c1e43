# The engine is built in layers (src/), each a static library in its own folder that links only
# the layers below it (see docs/ARCHITECTURE.md):
#   base -> platform -> aesxts -> crypto, tree -> archive -> app -> lib
# A layer's headers are included as "<folder>/Name.h". Neither the project root nor src/ is on an
# include path: each layer's include root is a folder of the build tree holding a single link,
# named after the folder, to the layer's sources. A target therefore reaches the headers of
# exactly the layers it links (its own included), and an include of a layer above fails to
# compile.
#
# The programs (programs/) are built the same way, each over the public API: a program reaches
# include/sorvel/ and its own folder, and an engine header it includes fails to compile, unless
# the program still names engine layers it reads past the API (sorvel_program's ENGINE).

# sorvel_layer(<target> <folder> SOURCES <files>... [DEPENDS <targets>...])
# <folder> is the folder of the CMakeLists.txt that calls it.
function(sorvel_layer target folder)
  cmake_parse_arguments(LAYER "" "" "SOURCES;DEPENDS" ${ARGN})
  sorvel_layer_include_root(root ${folder})
  add_library(${target} STATIC ${LAYER_SOURCES})
  target_include_directories(${target} PUBLIC ${root})
  target_compile_options(${target} PRIVATE ${SORVEL_WARNINGS})
  target_link_libraries(${target} PUBLIC ${LAYER_DEPENDS})
  # The layers are also linked into the shared library libsorvel (src/lib/).
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-fno-semantic-interposition>)
endfunction()

# Sets <out> to the include root of the folder <folder> whose CMakeLists.txt calls it, making it
# on first use.
function(sorvel_layer_include_root out folder)
  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  set(target "")
  if(IS_SYMLINK ${root}/${folder})
    file(READ_SYMLINK ${root}/${folder} target)
  endif()
  if(NOT target STREQUAL CMAKE_CURRENT_SOURCE_DIR)  # new, or left by a build of another layout
    file(REMOVE ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# sorvel_program(<target> <folder> SOURCES <files>... [DEPENDS <targets>...] [ENGINE <layers>...])
# A static library of a program's code in programs/<folder>, included as "<folder>/Name.h". It
# reaches the public headers (sorvel_public) and the program targets in DEPENDS. ENGINE names the
# engine layers whose headers the program still includes: what is left to move behind the API.
function(sorvel_program target folder)
  cmake_parse_arguments(PROGRAM "" "" "SOURCES;DEPENDS;ENGINE" ${ARGN})
  sorvel_layer_include_root(root ${folder})
  add_library(${target} STATIC ${PROGRAM_SOURCES})
  target_include_directories(${target} PUBLIC ${root})
  target_compile_options(${target} PRIVATE ${SORVEL_WARNINGS})
  target_link_libraries(${target} PUBLIC sorvel_public ${PROGRAM_DEPENDS} ${PROGRAM_ENGINE})
endfunction()
