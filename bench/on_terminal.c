/* Runs a program as a user at a shell prompt does: in a session of its own
   whose controlling terminal (a new pseudo-terminal) is its standard input,
   so that the program owns a keyboard that is never pressed. Standard output
   goes to /dev/null. With -n standard input is /dev/null instead, and the
   run is otherwise the same:
     on_terminal [-n] program arguments... */
#define _XOPEN_SOURCE 600
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    int first = 1, terminal = 1;
    if (argc > 1 && strcmp(argv[1], "-n") == 0) {
        terminal = 0;
        first = 2;
    }
    if (first >= argc) return 2;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    const char* slave = ptsname(master);
    pid_t child = fork();
    if (child == 0) {
        setsid();
        int input = open(terminal ? slave : "/dev/null", O_RDWR);  /* the first terminal opened becomes the session's */
        int null = open("/dev/null", O_RDWR);
        dup2(input, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        execv(argv[first], argv + first);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
