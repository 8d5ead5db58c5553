// A public folder that several users share (see sharedfolder.h).
#include "common/sharedfolder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/testchild.h"
#include "common/testfiles.h"

std::string SharedFolderScene::make(const std::string& name, bool groupFolder,
                                    const std::vector<std::string>& others) {
    // Every path below is built from dir, so as works only after make has set it.
    dir = MakeScratchDir(name);
    if (chmod(dir.c_str(), 0755) != 0) return "chmod " + dir;
    pub = dir + "/PUBLIC";
    if (mkdir(pub.c_str(), 0755) != 0) return "mkdir " + pub;
    if (groupFolder) {
        // With root as owner and mode 02775, entries made in PUBLIC take the group and the group
        // may write there. Mode 01777 lets anyone create entries, while the sticky bit keeps users
        // from removing or renaming each other's.
        if (chown(pub.c_str(), 0, group) != 0 || chmod(pub.c_str(), 02775) != 0) return "chown and chmod " + pub;
    } else if (chmod(pub.c_str(), 01777) != 0) {
        return "chmod " + pub;
    }
    // The victim and the hostile user come first; a name with no passwd entry stops make, naming
    // that user.
    std::vector<std::string> users = {victim, hostile};
    users.insert(users.end(), others.begin(), others.end());
    for (const std::string& user : users) {
        struct passwd* pw = getpwnam(user.c_str());
        if (!pw) return "no user " + user;
        for (const char* kind : {"/private-", "/home-"}) {
            std::string d = dir + kind + user;
            // Each user gets two 0700 folders of their own; home-USER becomes HOME when as runs
            // that user.
            if (mkdir(d.c_str(), 0700) != 0 || chown(d.c_str(), pw->pw_uid, pw->pw_gid) != 0) return "mkdir " + d;
        }
    }
    // The victim's own files, out of the others' reach; the hostile user knows their names.
    home = dir + "/home-" + victim + "/private";
    secret = dir + "/home-" + victim + "/secret";
    // The victim makes these in a child, so the victim owns them without a chown; only the child's
    // exit status is checked, through as.
    as(victim, [&](FILE*) {
        mkdir(home.c_str(), 0700);
        WriteFile(secret, "the victim's secret\n");
        chmod(secret.c_str(), 0600);
    });
    return "";
}

std::string SharedFolderScene::as(const std::string& user, const std::function<void(FILE*)>& body) const {
    std::string got;
    // What the child prints comes back through got; any status but 0 is a non-fatal test failure
    // that names the user.
    int status = RunAsUser(user, group, dir + "/home-" + user, body, &got);
    EXPECT_EQ(status, 0) << user << " ended with " << status;
    return got;
}
