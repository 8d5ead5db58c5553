// The bare frame window. See mvxwin.h.
#include "reader/mvxwin.h"

Mvxwin::Mvxwin(Pg* p, WinObj*, MvxwinCallback, void*, char*) : WinObj(p) {}

Mvxwin::~Mvxwin() = default;
