# Every Quorvel target links quorvel_common: it carries the language standard, the warnings
# and the Qt strictness macros, so no target can drift from the others.
add_library(quorvel_common INTERFACE)
target_compile_features(quorvel_common INTERFACE cxx_std_20)
set_target_properties(quorvel_common PROPERTIES INTERFACE_CXX_EXTENSIONS OFF)
target_compile_options(quorvel_common INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast)
if(DEFINED ENV{CI})
  target_compile_options(quorvel_common INTERFACE -Werror)
endif()
target_compile_definitions(quorvel_common INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_CAST_TO_ASCII
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
if(QUORVEL_SANITIZE)
  target_compile_options(quorvel_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(quorvel_common INTERFACE -fsanitize=address,undefined)
endif()
