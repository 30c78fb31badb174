/* Side-by-side timing of two commands: N pairs, each pair one run of A and
 * one of B in the current folder (which one goes first alternates), the
 * wall time of each run from spawn to exit. Prints the median time of each
 * and the median of the per-pair ratios A/B; standard output of the runs
 * goes to /dev/null. Pairs taken close together see the same load from the
 * rest of the machine, which a ratio of two separate series would not.
 *   paired N WARMUP A-PROGRAM [ARG...] -- B-PROGRAM [ARG...] */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static double run(char **argv, posix_spawn_file_actions_t *actions)
{
    struct timespec start, end;
    pid_t pid;
    int status;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (posix_spawn(&pid, argv[0], actions, NULL, argv, environ) != 0) {
        perror(argv[0]);
        exit(2);
    }
    waitpid(pid, &status, 0);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed\n", argv[0]);
        exit(2);
    }
    return (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double median(double *values, int n)
{
    qsort(values, (size_t)n, sizeof *values, by_value);
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int main(int argc, char **argv)
{
    if (argc < 6) {
        fprintf(stderr, "usage: paired N WARMUP A [ARG...] -- B [ARG...]\n");
        return 2;
    }
    int n = atoi(argv[1]), warmup = atoi(argv[2]);
    char **a = argv + 3, **b = NULL;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            argv[i] = NULL;
            b = argv + i + 1;
        }
    }
    if (n < 1 || b == NULL || b[0] == NULL) return 2;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (int i = 0; i < warmup; ++i) {
        run(a, &actions);
        run(b, &actions);
    }
    double *ta = malloc(sizeof(double) * (size_t)n), *tb = malloc(sizeof(double) * (size_t)n);
    double *ratio = malloc(sizeof(double) * (size_t)n);
    for (int i = 0; i < n; ++i) {
        if (i % 2 == 0) {
            ta[i] = run(a, &actions);
            tb[i] = run(b, &actions);
        } else {
            tb[i] = run(b, &actions);
            ta[i] = run(a, &actions);
        }
        ratio[i] = ta[i] / tb[i];
    }
    printf("pairs %d: A median %.3f ms, B median %.3f ms, median of A/B %.3f\n", n,
           median(ta, n) * 1e3, median(tb, n) * 1e3, median(ratio, n));
    return 0;
}
