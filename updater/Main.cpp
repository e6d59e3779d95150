/*
 * Entry point: passes the process arguments to RunUpdater and returns its status.
 */
#include "updater/JUCEUpdaterApplication.h"

int main(int argc, char* argv[])
{
    return Brivane::Updater::RunUpdater(argc, argv);
}
