// What every command's run operation receives.
#ifndef ZORVO_CMD_CONTEXT_H_
#define ZORVO_CMD_CONTEXT_H_

#include "config/config.h"

namespace zorvo::cmd {

struct Context {
  config::Config Config;
  int Verbose = 0;
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_CONTEXT_H_
