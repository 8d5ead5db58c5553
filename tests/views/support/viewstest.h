// Helpers of the views' tests without a display: process start-up with the source data directory and the
// numbers of the messages reported through the error module.
#ifndef TAVORIN_TESTS_VIEWS_VIEWSTEST_H
#define TAVORIN_TESTS_VIEWS_VIEWSTEST_H

#include <vector>

// The data directory of the source tree and message capture, once per process.
void ViewsTestInit();
// Numbers of the messages reported since start-up (tests clear it).
std::vector<int>& ViewsTestReported();
// How many times the number was reported.
int ViewsTestCount(int number);

#endif
