/*
 * Starts a child without a shell, gives it an empty standard input, gathers what it prints through
 * pipes, and reports its exit status and peak memory. Windows and POSIX have separate bodies that
 * keep one order: create the pipes, build arguments and environment, start the child, close the
 * parent's write ends, drain the pipes together, and only then wait. Waiting first could hang,
 * because a child blocked on a full pipe never exits. A failed start is thrown, while a failing
 * child is reported through ProcessResult.
 */
#include "core/testing/process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <thread>

#include "core/common/platform_files.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace avalanche::testing {

#if defined(_WIN32)
namespace {

// One argument as CommandLineToArgvW and the C run-time's wmain read it
// back: quoted when it holds a space, a tab or a quote, with the backslashes
// before a quote (or the closing quote) doubled.
std::wstring QuotedArgument(const std::wstring& argument) {
  // An empty argument takes the quoted path as well: left bare, it would vanish from the command
  // line and shift the ones after it.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // A run of backslashes is held back until the next character decides its form: before a quote,
    // n become 2n + 1, so a\"b is written as a\\\"b, the last one escaping the quote; before
    // anything else they stay as they are.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  quoted += L'"';
  return quoted;
}

[[noreturn]] void ThrowLastError(const char* what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// Everything a pipe's read end gets until its writers are gone.
void ReadAll(HANDLE pipe, std::string& into) {
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
    into.append(buffer, got);
}

// RunProcess, with standard output appended to the file out_file instead
// when it is not null.
ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& extra_env, const std::string* out_file) {
  // Only the child's ends are inherited, and only by this child: a child
  // started meanwhile by another thread must not hold these pipes open.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (out_file != nullptr) {
    // With FILE_APPEND_DATA but not FILE_WRITE_DATA, writes land at the current end of the file;
    // OPEN_ALWAYS creates a missing file and keeps an existing one's content.
    out_write = ::CreateFileW(platform::Wide(*out_file).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out_write == INVALID_HANDLE_VALUE) ThrowLastError("CreateFileW");
  } else if (!::CreatePipe(&out_read, &out_write, &inheritable, 0)) {
    ThrowLastError("CreatePipe");
  }
  if (!::CreatePipe(&err_read, &err_write, &inheritable, 0)) {
    if (out_read != nullptr) ::CloseHandle(out_read);
    ::CloseHandle(out_write);
    ThrowLastError("CreatePipe");
  }
  if (out_read != nullptr) ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr);

  std::wstring command_line = QuotedArgument(platform::Wide(program));
  for (const auto& arg : args) command_line += L" " + QuotedArgument(platform::Wide(arg));

  // An extra entry replaces the inherited one of its name (names compared
  // without case, as Windows does).
  const auto name_of = [](std::wstring entry) {
    // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose name itself
    // begins with '='; from 0 they would all get an empty name and compare equal.
    entry = entry.substr(0, entry.find(L'=', 1));
    for (auto& c : entry) c = static_cast<wchar_t>(::towupper(c));
    return entry;
  };
  std::vector<std::wstring> extra;
  for (const auto& entry : extra_env) extra.push_back(platform::Wide(entry));
  std::wstring environment;
  if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
    // The block is a row of NUL-terminated strings ended by an empty one, so each step skips a
    // string and its NUL; the new block is built in the same form.
    for (const wchar_t* e = inherited; *e != L'\0'; e += std::wcslen(e) + 1) {
      const std::wstring entry = e;
      const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& added) {
        return name_of(added) == name_of(entry);
      });
      if (!replaced) environment += entry + L'\0';
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  for (const auto& entry : extra) {
    // "NAME=" removes the variable, as an empty value does on POSIX for the
    // programs' purposes.
    if (entry.back() != L'=') environment += entry + L'\0';
  }
  environment += L'\0';

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input;
  startup.StartupInfo.hStdOutput = out_write;
  startup.StartupInfo.hStdError = err_write;
  // Handles outside this list do not reach the child even when inheritable. The attribute list
  // keeps a pointer to the array, which therefore has to live until the list is deleted.
  std::array<HANDLE, 3> inherited_handles = {null_input, out_write, err_write};
  // The first call is expected to fail: it only reports the storage size needed.
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_storage(list_size);
  startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  ::InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &list_size);
  ::UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                              inherited_handles.data(), sizeof inherited_handles, nullptr, nullptr);
  PROCESS_INFORMATION child{};
  BOOL started = FALSE;
  DWORD start_error = 0;
  // wine now and then fails a start with ERROR_INTERNAL_ERROR while its
  // server is busy (1 run in about 100 of cli_tests); another try starts it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    started = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                               environment.data(), nullptr, &startup.StartupInfo, &child);
    // Read at once, since later calls, such as the cleanup below, can overwrite the thread's last
    // error.
    start_error = ::GetLastError();
    if (started || start_error != ERROR_INTERNAL_ERROR) break;
    ::Sleep(100);
  }
  ::DeleteProcThreadAttributeList(startup.lpAttributeList);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  ::CloseHandle(null_input);
  if (!started) {
    if (out_read != nullptr) ::CloseHandle(out_read);
    ::CloseHandle(err_read);
    throw std::runtime_error("cannot start " + program + ": error " + std::to_string(start_error));
  }
  ::CloseHandle(child.hThread);

  ProcessResult result;
  // Two readers, so that a child filling one pipe never waits on the other.
  std::thread err_reader([&] { ReadAll(err_read, result.err); });
  // Both reads end only when no process holds a write end, which is why the parent's copies were
  // closed above. With out_file there is no output pipe, and result.out stays empty.
  if (out_read != nullptr) ReadAll(out_read, result.out);
  err_reader.join();
  if (out_read != nullptr) ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  ::WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(child.hProcess, &code);
  PROCESS_MEMORY_COUNTERS memory{};
  if (::GetProcessMemoryInfo(child.hProcess, &memory, sizeof memory)) {
    result.peak_memory_kib = static_cast<int64_t>(memory.PeakWorkingSetSize / 1024);
  }
  ::CloseHandle(child.hProcess);
  // A crash code above INT_MAX comes out negative: 0xC0000005 becomes -1073741819.
  result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env) {
  return Run(program, args, extra_env, nullptr);
}

ProcessResult RunProcessAppendingTo(const std::string& out_file, const std::string& program,
                                    const std::vector<std::string>& args) {
  return Run(program, args, {}, &out_file);
}

OrdinaryUser TestUser() {
  throw std::runtime_error("no ordinary test user on Windows");
}

ProcessResult RunProcessAsOrdinaryUser(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::string>& extra_env) {
  return RunProcess(program, args, extra_env);
}

#else

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env) {
  // Close-on-exec, so that a child started meanwhile by another thread does
  // not hold this child's pipes open.
  std::array<int, 2> out_pipe{};
  std::array<int, 2> err_pipe{};
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw std::system_error(error, std::generic_category(), "pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order. The copies that dup2 makes on 1 and 2 are not
  // close-on-exec, so they survive into the program while the original pipe descriptors close.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  // argv[0] is the program itself. The strings must all be in place before pointers to them are
  // taken, since growing the vector could move them; env_storage and envp follow the same order.
  std::vector<std::string> storage = {program};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // An extra entry replaces the inherited one of its name: with both present,
  // which one a program reads would depend on how it searches.
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const bool replaced = std::any_of(extra_env.begin(), extra_env.end(), [&](const auto& extra) {
      return name_of(extra) == name_of(entry);
    });
    if (!replaced) env_storage.push_back(entry);
  }
  env_storage.insert(env_storage.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The child has its own copies by now. Left open here, the parent's write ends would keep the
  // read loop below from ever seeing end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // posix_spawnp returns the error number instead of setting errno.
  if (spawned != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }

  ProcessResult result;
  std::array<pollfd, 2> fds = {{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
  int open_count = 2;
  // The loop ends when both pipes are at end of file, not when the child exits: a grandchild that
  // inherited a write end keeps it waiting.
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      // Any event leads to a read, a hang-up included: data may still be buffered then, and read
      // returns 0 only once it is drained.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors and clears their revents, so the array keeps its shape
        // and the index still tells output from error.
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 gives the usage for this child, where getrusage would mix in other children already
  // waited for; a signal to the parent just repeats the call.
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "wait4");
  }
  // A child ended by SIGSEGV gives exit_code -1 and signal 11; one that returns 3 gives 3 and 0.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.peak_memory_kib = usage.ru_maxrss;
  return result;
}

OrdinaryUser TestUser() {
  for (const char* name : {"avalanche-test", "nobody"}) {
    if (const passwd* entry = ::getpwnam(name)) return {entry->pw_uid, entry->pw_gid};
  }
  throw std::runtime_error("no user avalanche-test or nobody");
}

ProcessResult RunProcessAsOrdinaryUser(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::string>& extra_env) {
  if (::geteuid() != 0) return RunProcess(program, args, extra_env);
  const OrdinaryUser user = TestUser();
  // Root's supplementary groups are cleared, as they could still grant access. The "--" keeps the
  // program's own dashes from being read as setpriv's options. setpriv replaces itself with the
  // program, so the exit code is the program's; a program it cannot start shows as a setpriv exit
  // code, not as an exception.
  std::vector<std::string> setpriv_args = {"--reuid=" + std::to_string(user.uid),
                                           "--regid=" + std::to_string(user.gid), "--clear-groups",
                                           "--", program};
  setpriv_args.insert(setpriv_args.end(), args.begin(), args.end());
  return RunProcess("/usr/bin/setpriv", setpriv_args, extra_env);
}

#endif

}  // namespace avalanche::testing
