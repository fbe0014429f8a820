#pragma once

#include <pthread.h>

#include <map>
#include <string>

namespace marloway::bench {

// What a child run measured, as "key value" lines on its standard output.
using Figures = std::map<std::string, double>;

void PrintFigures(const Figures& figures);
Figures ParseFigures(const std::string& text);

// The CPU time of one thread of this process, read from any thread.
double ThreadCpuSeconds(pthread_t thread);

// This process's resident memory now, in MB.
double ResidentMb();

}  // namespace marloway::bench
