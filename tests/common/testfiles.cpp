#include "common/testfiles.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

void WriteFile(const std::string &path, const std::string &content)
{
    std::string dir = path.substr(0, path.rfind('/'));
    if (!dir.empty()) {
        std::string mk = "mkdir -p '" + dir + "'";
        if (system(mk.c_str()) != 0)
            abort();
    }
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string MakeScratchDir(const std::string &name)
{
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        abort();
    std::string dir = std::string(cwd) + "/" + name + "." + std::to_string(getpid());
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        abort();
    return dir;
}

std::string RunCommand(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int s = pclose(p);
    if (status)
        *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}
