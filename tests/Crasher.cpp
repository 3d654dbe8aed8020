// A child for the process runner's own test: writes a line on each stream,
// then ends as asked (a crash, an abort, an exit status, a hang).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

int main (int argc, char** argv)
{
    std::printf ("out line\n");
    std::fprintf (stderr, "err line\n");
    std::fflush (nullptr);
    const auto* how = argc > 1 ? argv[1] : "";
    if (std::strcmp (how, "segv") == 0)
    {
        std::signal (SIGSEGV, SIG_DFL); // past a sanitizer's own handler, as a real crash ends
        std::raise (SIGSEGV);
    }
    if (std::strcmp (how, "abort") == 0)
        std::abort();
    if (std::strcmp (how, "hang") == 0)
        for (;;)
            ::pause();
    return argc > 2 ? std::atoi (argv[2]) : 0;
}
