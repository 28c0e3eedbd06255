// The program of a document's worker process: the reader starts it with
// its end of the channel, and it serves that one document (DocumentWorker).
#include "DocumentSession.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--document-worker") == 0)
        return qn::DocumentSession::serveWorker(std::atoi(argv[2]));
    std::fprintf(stderr, "quillnest-worker: started by the reader only\n");
    return 2;
}
