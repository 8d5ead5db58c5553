#include "bkltest.h"

#include <stdio.h>
#include <sys/wait.h>

