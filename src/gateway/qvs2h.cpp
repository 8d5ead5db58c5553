// tavorin-engine: answers one HTTP request and exits.
#include "gateway/qvengine.h"

int main(int argc, char **argv)
{
    return QvlEngineMain(argc, argv);
}
