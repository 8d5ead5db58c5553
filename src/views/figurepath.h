// The file a book's inline figure names ("filename=NAME" among the inline script's arguments), shared by the
// text view and paper output so that both read the same files and refuse the same names.
#pragma once

#include <set>
#include <string>

struct _Err;
struct _Et;

// True when one of the name's parts, between slashes, is "..": relative to a folder, it could reach out.
bool VIEWSnameClimbsOut(const char* name);

// An absolute name is used as it stands (books do name figures so) and noted with 1345; a relative name is
// taken in the figure folder of the book that holds the element, and refused with 2345 when one of its
// parts is "..". False without a name, or when it is refused.
bool VIEWSfigurePath(_Err* err, _Et* et, const char* arguments, unsigned long element, std::string* path);

// Why a figure file cannot be read, for "Cannot read the figure file FILE: REASON" (2347): why it cannot be
// opened as a regular file ("No such file or directory", "Permission denied", "it is not a regular file"),
// or, when it opens, that what it holds cannot be read as a figure of its kind.
const char* VIEWSfigureProblem(const char* path);

// The reason (VIEWSfigureProblem) when told does not hold path yet, which it then does; null when it does.
// A view keeps the figure files it has reported, so that a figure drawn again and again is reported once.
const char* VIEWSnewFigureProblem(std::set<std::string>* told, const char* path);
