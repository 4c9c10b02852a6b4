// A private folder for a test's files, removed with everything in it at the end of the scope.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempDir {
  public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "hubtest.XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    // A folder shared with the copies of this test binary that it starts (death tests in their
    // "threadsafe" style, fresh_fork): those end without destructors, so the first process makes the
    // folder and names it in the environment variable `shared`, the copies use it, and only the first
    // removes it.
    explicit TempDir(const char *shared)
    {
        if (const char *inherited = std::getenv(shared); inherited != nullptr) {
            path_ = inherited;
            owner_ = false;
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "hubtest.XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        (void)setenv(shared, path_.c_str(), 1);
    }
    ~TempDir()
    {
        if (!owner_)
            return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    bool owner() const { return owner_; }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string file(const std::string &name) const { return (path_ / name).string(); }
    std::string write(const std::string &name, const std::string &content) const
    {
        std::ofstream(file(name), std::ios::binary) << content;
        return file(name);
    }
    static std::string read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::string content;
        char chunk[4096];
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
            content.append(chunk, static_cast<std::size_t>(in.gcount()));
        return content;
    }

  private:
    std::filesystem::path path_;
    bool owner_ = true;
};
