// tavorin-engine: answers one HTTP request and exits.
#include <cstdio>
#include <unistd.h>

#include "gateway/qvengine.h"

int main(int argc, char **argv)
{
    int status = QvlEngineMain(argc, argv);
    // The answer is sent and the connection closed. What the modules' static objects (caches, tables,
    // lists) would do in their destructors is give back memory, which the end of the process gives back
    // anyway; running them would only bring their code in, a page fault for each page, once per request.
    // So the buffered streams (the logs) are flushed and the process ends without them.
    fflush(nullptr);
    _exit(status);
}
