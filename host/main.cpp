/*
 * Passes the command line to run_application and exits with its result.
 */
#include "shell/application.h"

int main(int argc, char** argv)
{
    return kestry::run_application(argc, argv);
}
