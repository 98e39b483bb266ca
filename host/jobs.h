// One job per service; each loads its library from libdir and returns 0 when
// everything it called did what it should.
#pragma once
#include <string>

int job_scaling(const std::string &libdir);
int job_mediakeys(const std::string &libdir);
int job_opengl(const std::string &libdir);
int job_splash(const std::string &libdir);
