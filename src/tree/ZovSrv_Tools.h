#pragma once
// ZovSrv_Tools: the commands of a subtree seen as tools. Collects the
// descriptions of every command below an object into one tool list (the
// answer to a get of "tools" and to the tool server's "tools/list") and finds
// a command by name anywhere below an object (the tool server's "tools/call"
// and the post of a bare tool name).
//
// The tools of a served tree are the commands below its tool registry: the
// object the root designates (ZovSrv_Root::SetToolRegistry), or the whole
// tree when it designates none, so that every served command is a tool.

#include "foundation/ZovToolTags.h"
#include "foundation/json/ZovJsonDocument.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class ZovSrv_Command;
class ZovSrv_Object;
class ZovSrv_Parameters;
class ZovSrv_Root;

namespace ZovSrv_Tools {

// The registry of root's tree: its designated registry, else the root
// itself; null without a root.
std::shared_ptr<ZovSrv_Object> GetRegistry(const std::shared_ptr<ZovSrv_Root>& root);

// The tool list of registry's subtree for a get of path: every tool, or
// with usePathAsFilter only the tool named path (an empty object when none
// is). The layout follows the request's "tool_type" query value. False, with
// a failed assertion, when the registry is not part of servedRoot's tree and
// so has no server to answer through.
[[nodiscard]] bool GetToolsInfo(const std::shared_ptr<ZovSrv_Object>& registry,
                  const std::shared_ptr<ZovSrv_Object>& servedRoot, const std::string& path,
                  const ZovSrv_Parameters& parameters, bool usePathAsFilter, ZovJsonDocument& out);

// One tool: the name that calls it, the command it runs and the path of
// that command's object below the registry ("/auth/plugins/disk").
struct Tool {
    std::string mName;
    std::shared_ptr<ZovSrv_Command> mCommand;
    std::string mPath;
};

// Every command of object's subtree offered as a tool (IsOfferedAsTool), in
// pre-order, each under a name no other tool of the subtree has: the
// command's own name when no other offered command carries it, else that
// name qualified by the path of its object below object, the path's names
// joined by '_' ("auth_plugins_disk_delete_collection" beside
// "dante_delete_collection"); characters other than letters, digits, '_' and
// '-' become '_', and a qualified name that still meets another is followed
// by "_2", "_3", ... in pre-order. So a tool exists while some object
// carries its command, and each name runs the command it describes.
std::vector<Tool> CollectTools(ZovSrv_Object* object);

// The command the tool of that name runs (as CollectTools names them);
// null when no tool has the name.
std::shared_ptr<ZovSrv_Command> FindTool(ZovSrv_Object* object, const std::string& name);

// Fills out with the tools of object's subtree in name order (byte order),
// each under its tool name (CollectTools), which is also its "name", its
// description followed by "(runs on PATH)", the path of its object:
// format 4 appends the tool objects to an array out, or adds them under
// their names; format 1 adds each tool's description text under its name;
// any other format its tool object under its name. With a filter only the
// tool of that name is described.
void BuildToolList(ZovSrv_Object* object, Zov::EToolFormat format, ZovJsonValue& out,
                   ZovJsonAllocator& allocator, const std::string& filter);

// The descriptions of the tools of object and its subtree, as pretty JSON
// texts by tool name.
void GetToolInfo(ZovSrv_Object* object, Zov::EToolFormat format,
                 std::map<std::string, std::string>& tools, const std::string& filter);

// The description of one command in format, into out (an object). A command
// whose Describe names no tool is listed under its own name.
void DescribeCommand(ZovSrv_Command& command, Zov::EToolFormat format, ZovJsonDocument& out);

// What is wrong with arguments (an object) for command, judged by the
// parameters its description declares: a required one missing, or one of a
// declared kind given a value of another kind; empty when nothing is.
// Members the description does not declare are left to the command.
std::string CheckArguments(ZovSrv_Command& command, const ZovJsonValue& arguments);

// The parameter an answer of errorKey ("zovsrv.missing_field" or
// "zovsrv.invalid_type") is about, judged by the parameters the command's
// description declares: for a missing field the first required one absent,
// null or an empty text, then (for either key) the first one of a declared
// kind given a value of another kind; empty when none fits or for another
// key.
std::string ParameterAtFault(ZovSrv_Command& command, const ZovJsonValue& arguments,
                             const char* errorKey);

// The first command named name, searched depth first: an object's own
// commands before its children's. Its name may repeat: the tool server and
// the post of a bare tool name call FindTool.
std::shared_ptr<ZovSrv_Command> FindCommandInTree(ZovSrv_Object* object, const std::string& name);

} // namespace ZovSrv_Tools
