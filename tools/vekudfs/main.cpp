/*
 * Hands the command line on unchanged and returns the tool's status.
 */
#include "tool.h"

int main(int argc, char** argv) {
    return vektool::RunTool(argc, argv);
}
