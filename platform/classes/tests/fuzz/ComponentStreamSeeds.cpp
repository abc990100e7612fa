// Writes component streams in both forms into the folder given: <folder>/binary and <folder>/text.
#include <string>

#include "platform/classes/ObjectText.h"
#include "platform/classes/tests/fuzz/FuzzClasses.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/testing/SeedFiles.h"

// Returns 2 when no usable folder is given. Otherwise it writes three sets of seeds: a component
// tree with its properties set, in both binary and text form; an empty component in binary form;
// and a hand-written text whose list holds many value forms.
int main(int argc, char** argv) {
  using namespace fuzzclasses;
  const auto folder = seeds::FolderArgument(argc, argv);
  if (!folder) return 2;
  // Uses the same code page and class registration as the fuzz harness's initializer.
  sys::SetSystemCodePage(936);
  Register();
  TThing root(nullptr);
  root.SetName(u"Root");
  root.Count = 40000;
  root.Active = true;
  root.Caption = u"Hello \u4E2D\u6587 'q'";
  root.Kind = 2;
  root.Options = 5;
  root.Ratio = 0.1;
  root.Font.Size = 12;
  root.Blob = {0, 1, 2, 255};
  auto* item = static_cast<TItem*>(root.Items.Add());
  item->Value = u"first";
  item->Target = &root;
  static_cast<TItem*>(root.Items.Add())->Font.Size = 3;
  auto* child = new TThing(&root);
  child->SetName(u"Child1");
  child->Caption = u"c";
  root.Buddy = child;
  item->Target = child;
  TBytesStream binary;
  binary.WriteComponent(&root);
  seeds::WriteSeed(*folder / "binary", "thing", binary.Bytes());
  // WriteComponent leaves the stream at its end. The conversion reads from the current position,
  // so the stream is rewound first.
  binary.SetPosition(0);
  TBytesStream text;
  ObjectBinaryToText(&binary, &text);
  seeds::WriteSeed(*folder / "text", "thing", text.Bytes());
  TThing empty(nullptr);
  TBytesStream small;
  small.WriteComponent(&empty);
  seeds::WriteSeed(*folder / "binary", "empty", small.Bytes());
  // A single list property holds a string, an infinity, an integer, each suffixed float form,
  // binary data, a set, a collection, nil and a boolean.
  const std::string lists = "object A: TThing\r\n  Data = (\r\n    'abc'\r\n    +INF\r\n    -5\r\n    1.5s\r\n    2.25d\r\n"
                            "    3.5r\r\n    12.5c\r\n    {00FF}\r\n    [oA, oB]\r\n    <\r\n      item\r\n        Value = 'x'\r\n"
                            "      end>\r\n    nil\r\n    True)\r\nend\r\n";
  seeds::WriteSeed(*folder / "text", "lists", lists);
  return 0;
}
