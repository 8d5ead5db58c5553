// The file a book's inline figure names ("filename=NAME" among the inline script's arguments), shared by the
// text view and paper output so that both read the same files and refuse the same names.
#pragma once

#include <string>

struct _Err;
struct _Et;

// True when one of the name's parts, between slashes, is "..": relative to a folder, it could reach out.
bool VIEWSnameClimbsOut(const char* name);

// An absolute name is used as it stands (books do name figures so) and noted with 1345; a relative name is
// taken in the figure folder of the book that holds the element, and refused with 2345 when one of its
// parts is "..". False without a name, or when it is refused.
bool VIEWSfigurePath(_Err* err, _Et* et, const char* arguments, unsigned long element, std::string* path);
