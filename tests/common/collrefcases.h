// References that name a collection as a whole, as every road that resolves one must read them alike: the
// web's collection references (links, page parameters) and the reader's link "database" attribute. The
// collections are listed mylib before lib, so that a reference compared with the end of a folder's path
// without a "/" before it ends in mylib.
#ifndef TAVORIN_TESTS_COLLREFCASES_H
#define TAVORIN_TESTS_COLLREFCASES_H

#include <string>
#include <vector>

struct CollRefCollection {
    const char* folder;  // below the caller's root ("" when the root itself is the parent)
    const char* name;    // the collection's name, or null
};

struct CollRefCase {
    const char* reference;
    const char* folder;  // the collection it names (below the root, as in CollRefCollections), or null: none
};

inline const std::vector<CollRefCollection>& CollRefCollections() {
    static const std::vector<CollRefCollection> collections = {
        {"/shelf/mylib", "My"}, {"/shelf/lib", "Lib"}, {"/other/man", "man"}};
    return collections;
}

inline const std::vector<CollRefCase>& CollRefCases() {
    static const std::vector<CollRefCase> cases = {
        {"lib", "/shelf/lib"},           // the last folder name, whole
        {"mylib", "/shelf/mylib"},
        {"shelf/lib", "/shelf/lib"},     // the last folder names
        {"lib/", "/shelf/lib"},
        {"Lib", "/shelf/lib"},           // the name
        {"My", "/shelf/mylib"},
        {"man", "/other/man"},           // name and folder alike
        {"ylib", nullptr},               // part of a folder name names nothing
        {"b", nullptr},
        {"LIB", nullptr},                // another folder: names are compared byte for byte
        {"lib ", nullptr},
        {"manx", nullptr},               // a name is matched whole
        {"My lib", nullptr},
    };
    return cases;
}

// The collection list of a root in the "folder=name" entries joined by ";" that both MERO_COLLECTIONS and the
// reader's collection list take.
inline std::string CollRefList(const std::string& root) {
    std::string list;
    for (const CollRefCollection& c : CollRefCollections())
        list += (list.empty() ? "" : ";") + root + c.folder + "=" + c.name;
    return list;
}

#endif
