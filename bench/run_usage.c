/* Runs a program with its output on /dev/null and prints its peak resident
   memory in KiB and its minor page faults, as /usr/bin/time -f "%M %R" does:
     run_usage program arguments... */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return 1;
    printf("%ld %ld\n", usage.ru_maxrss, usage.ru_minflt);
    return 0;
}
