// Every target stops at the first report but skips the known reports of the system's RapidJSON.
extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1:suppressions=" KAVRO_UBSAN_SUPP;
}
