# The display side's X11 and Motif libraries. CMake's FindMotif gives no imported target: one interface
# target wraps it, and every display-side library links it PUBLIC. The request engine links none of it.
find_package(X11 REQUIRED)
find_package(Motif REQUIRED)
add_library(motif_x11 INTERFACE)
target_include_directories(motif_x11 INTERFACE ${MOTIF_INCLUDE_DIR})
target_link_libraries(motif_x11 INTERFACE ${MOTIF_LIBRARIES} X11::Xt X11::X11)
