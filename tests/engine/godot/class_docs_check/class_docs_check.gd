@tool
extends EditorPlugin
## The class reference in the running editor: `godot --headless --editor --path DOCS_PROJECT -- RUN DOC_CLASSES`.
## Opens each class's help page, as F1 does, and checks that the page shows the class's descriptions and each
## bound method's, as DOC_CLASSES/<class>.xml has them. Writes RUN/class-docs-results.json and quits the
## editor. Without the two arguments (the check's --import of the project) it does nothing.

const CLASSES := ["MPQManager", "WMOLoader", "ADTLoader", "ADTBaker", "BLPLoader", "M2Loader", "WDTLoader"]
## Frames to wait for the editor to settle, and for a help page to fill.
const SETTLE_FRAMES := 30
const PAGE_FRAMES := 10
## Runs of plain text shorter than this are not looked for on the page (a word between two links).
const MIN_RUN := 8

var run_dir := ""
var doc_dir := ""


func _enter_tree() -> void:
	var args := OS.get_cmdline_user_args()
	if args.size() < 2:
		return
	run_dir = args[0]
	doc_dir = args[1]
	check.call_deferred()


func check() -> void:
	for i in SETTLE_FRAMES:
		await get_tree().process_frame
	var results: Array = []
	var script_editor := EditorInterface.get_script_editor()
	for name in CLASSES:
		var expected := read_reference(doc_dir + "/" + name + ".xml")
		script_editor.goto_help("class_name:" + name)
		for i in PAGE_FRAMES:
			await get_tree().process_frame
		var page := help_page_text(script_editor)
		var problems: Array = []
		if page.is_empty():
			problems.append("no help page opened")
		elif expected.is_empty():
			problems.append("no class reference file to compare with")
		else:
			for part in ["brief", "description"]:
				var missing := missing_run(expected[part], page)
				if not missing.is_empty():
					problems.append("the class's %s is not shown as written: %s" % [part, missing])
			var methods: Dictionary = expected["methods"]
			var bound := 0
			for method in ClassDB.class_get_method_list(name, true):
				bound += 1
				var method_name: String = method["name"]
				var missing := missing_run(methods.get(method_name, ""), page)
				if not missing.is_empty():
					problems.append("%s.%s is not shown as documented: %s" % [name, method_name, missing])
			if problems.is_empty():
				results.append({"name": "class reference " + name, "status": "pass",
						"detail": "the editor's help shows the class and its %d methods as documented" % bound})
				continue
		results.append({"name": "class reference " + name, "status": "fail", "detail": "; ".join(problems)})
	var out := FileAccess.open(run_dir + "/class-docs-results.json", FileAccess.WRITE)
	out.store_string(JSON.stringify(results, " ", false))
	out.close()
	get_tree().quit()


## The text of the help page the script editor shows now.
func help_page_text(script_editor: Control) -> String:
	for tabs in script_editor.find_children("*", "TabContainer", true, false):
		var current: Control = tabs.get_current_tab_control()
		if current == null or current.get_class() != "EditorHelp":
			continue
		var text := ""
		for label in current.find_children("*", "RichTextLabel", true, false):
			text += (label as RichTextLabel).get_parsed_text() + "\n"
		return text
	return ""


## {"brief", "description", "methods": {name: description}} of a class reference file, or {}.
func read_reference(path: String) -> Dictionary:
	var parser := XMLParser.new()
	if parser.open(path) != OK:
		return {}
	var reference := {"brief": "", "description": "", "methods": {}}
	var method := ""
	var into := ""
	while parser.read() == OK:
		match parser.get_node_type():
			XMLParser.NODE_ELEMENT:
				var element := parser.get_node_name()
				if element == "method":
					method = parser.get_named_attribute_value_safe("name")
				elif element == "brief_description":
					into = "brief"
				elif element == "description":
					into = "method" if not method.is_empty() else "description"
			XMLParser.NODE_ELEMENT_END:
				var element := parser.get_node_name()
				if element == "method":
					method = ""
				elif element == "description" or element == "brief_description":
					into = ""
			XMLParser.NODE_TEXT:
				if into == "method":
					reference["methods"][method] = reference["methods"].get(method, "") + parser.get_node_data()
				elif not into.is_empty():
					reference[into] += parser.get_node_data()
	return reference


## The runs of a description's text between its markup tags and entities, at least MIN_RUN characters long,
## outside code blocks: text the help page shows as it is written.
static func plain_runs(description: String) -> PackedStringArray:
	var tags := RegEx.create_from_string("\\[[^\\]]*\\]|&[a-z#0-9]+;")
	var runs := PackedStringArray()
	var in_code := false
	for line in description.split("\n"):
		if line.contains("[codeblock]"):
			in_code = true
		if not in_code:
			for run in tags.sub(line, "\u0001", true).split("\u0001"):
				if run.strip_edges().length() >= MIN_RUN:
					runs.append(run.strip_edges())
		if line.contains("[/codeblock]"):
			in_code = false
	return runs


## The first of the description's runs that the page does not show, "" when it shows them all, or a note
## when the description has none.
static func missing_run(description: String, page: String) -> String:
	var runs := plain_runs(description)
	if runs.is_empty():
		return "(no text)"
	for run in runs:
		if not page.contains(run):
			return run
	return ""
