#include "editor/editor.hpp"

int main() {
  return telk::TELK_CFG();
}
