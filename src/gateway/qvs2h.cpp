// tavorin-engine: answers one HTTP request and exits.
#include <cstdio>
#include <unistd.h>

#include "gateway/qvengine.h"

int main(int argc, char **argv)
{
    int status = QvlEngineMain(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build ends the ordinary way, so that the leak checker still looks at every request.
    return status;
#else
    // The answer is sent and the connection closed. What the modules' static objects (caches, tables,
    // lists) would do in their destructors is give back memory, which the end of the process gives back
    // anyway; running them would only bring their code in, a page fault for each page, once per request.
    // So the buffered streams (the logs) are flushed and the process ends without them.
    fflush(nullptr);
    _exit(status);
#endif
}
