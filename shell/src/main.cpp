/*
 * Entry point: runs the desktop shell, which never returns here.
 */
#include "shell.hpp"

int main() { ombrix::shell::run_desktop_shell(); }
