/*
 * Runs one piece of work on a thread with a chosen stack size and ends the process if that fails.
 * The outcome comes back through a ContextWork on the caller's stack, which stays valid because
 * the caller joins the thread before reading it.
 */
#include "app/context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace brova::app {

namespace {

struct ContextWork {
  const std::function<void()>* work;
  std::string failure;
  bool failed = false;
};

void* run_context_work(void* raw) {
  auto* context = static_cast<ContextWork*>(raw);
  // An exception that left a thread's start routine would terminate the process without the
  // message and exit code below, so its text is carried back instead.
  try {
    (*context->work)();
  } catch (const std::exception& error) {
    context->failed = true;
    context->failure = error.what();
  } catch (...) {
    context->failed = true;
    context->failure = "?";
  }
  return nullptr;
}

[[noreturn]] void end_with_context_failure(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s%s\n", what, detail.c_str());
  std::fflush(stderr);
  std::exit(kContextFailureExitCode);
}

}  // namespace

void run_on_context_thread(const std::function<void()>& work) {
  ContextWork context{&work, {}, false};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread;
  // A refused stack size skips the creation, so the join is reached only with a started thread.
  const bool started = pthread_attr_setstacksize(&attributes, kContextStackBytes) == 0 &&
                       pthread_create(&thread, &attributes, run_context_work, &context) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) end_with_context_failure("unable to create thread with 8MiB stack", "");
  pthread_join(thread, nullptr);
  if (context.failed) end_with_context_failure("[brova] el contexto falló durante su creación: ", context.failure);
}

}  // namespace brova::app
