// A public folder that several users share (mode 1777, or a group's 2775), for tests that run as root and
// act as each user in turn, each in a child process of that user: a victim with private files beside it
// and a hostile user who sets things up before the victim acts.
#ifndef TAVORIN_TESTS_SHAREDFOLDER_H
#define TAVORIN_TESTS_SHAREDFOLDER_H

#include <stdio.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct SharedFolderScene {
    std::string dir;      // the scratch folder holding the rest (mode 0755)
    std::string pub;      // dir/PUBLIC, the shared folder
    std::string victim, hostile;
    gid_t group = 0;      // the group of a 2775 public folder, which every user is a member of while acting
    std::string secret;   // a private file of the victim, mode 0600
    std::string home;     // a private folder of the victim, mode 0700, empty

    // With victim, hostile and group set: makes a scratch folder named after name, its public folder (1777,
    // or 2775 of the group when groupFolder), dir/private-USER and dir/home-USER (0700, the user's own) for
    // the victim, the hostile user and the others given, then the victim's secret and private folder, made
    // by the victim. "" when all went through, else the step that failed.
    std::string make(const std::string& name, bool groupFolder, const std::vector<std::string>& others = {});

    // Runs body in a child process as the user, a member of the group, with dir/home-USER as HOME (see
    // RunAsUser); what it prints to the stream comes back. A child that cannot become the user, or that
    // does not end normally, fails the test.
    std::string as(const std::string& user, const std::function<void(FILE*)>& body) const;
};

#endif
