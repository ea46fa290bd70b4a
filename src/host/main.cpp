/*
 * Tries create-forum first and leaves other command lines to RunCommandLine.
 */
#include "host/Cli.h"
#include "host/create_forum.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    if (kdx::host::RunCreateForumCommand(argc, argv, exitCode)) return exitCode;
    return kdx::host::RunCommandLine(argc, argv);
}
