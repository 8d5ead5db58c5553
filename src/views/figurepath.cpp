/*
 * Turns an inline figure's "filename" argument into the path of its file, and explains why such a
 * file cannot be read. Absolute names pass through, names with a ".." part are refused, and other
 * names are placed in the element's figure folder.
 */
#include "views/figurepath.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "base/attr.h"
#include "base/err.h"
#include "base/os.h"
#include "base/path.h"
#include "engine/et.h"

bool VIEWSnameClimbsOut(const char* name) {
    // Splits on '/' and tests each part whole: "a/../b" yields true, while "a..b" or "...x" pass.
    for (const char* p = name; *p;) {
        const char* end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

bool VIEWSfigurePath(_Err* err, _Et* et, const char* arguments, unsigned long element, std::string* path) {
    char name[256];
    // An empty name counts as no name.
    if (!arguments || !UTILgetAttrCS(arguments, "filename", name, sizeof name) || !*name) return false;
    if (name[0] == '/') {
        ERRerrNum(err, 1345, name);
        *path = name;
        return true;
    }
    if (VIEWSnameClimbsOut(name)) {
        ERRerrNum(err, 2345, name);
        return false;
    }
    char buffer[PATH_BUFSIZE];
    PATHsprintf(buffer, PATH_FIGURE, ETgetDbase(et, (eid)element), ETgetName(et, (eid)element), name);
    // An empty result from the formatter means no usable path, so nothing is stored.
    if (!*buffer) return false;
    *path = buffer;
    return true;
}

const char* VIEWSfigureProblem(const char* path) {
    int fd = OSopenRegular(path);
    // The open's own reason; EINVAL is the refusal of anything but a regular file.
    if (fd < 0) return OSsaveProblem(errno);
    close(fd);
    return "it cannot be read as a figure of its kind";
}

const char* VIEWSnewFigureProblem(std::set<std::string>* told, const char* path) {
    // insert reports false for a path already held, so a repeat returns null without reopening the
    // file.
    if (!told->insert(path).second) return nullptr;
    return VIEWSfigureProblem(path);
}
