@tool
extends EditorPlugin
## The ironquay editor plugin: imports .blp, .m2, .wmo and .adt files, registers the project settings that
## name a client folder to find companions in, and reimports a file when one it read changes.

const BlpImporter := preload("res://addons/ironquay/import/blp_importer.gd")
const M2Importer := preload("res://addons/ironquay/import/m2_importer.gd")
const WmoImporter := preload("res://addons/ironquay/import/wmo_importer.gd")
const AdtImporter := preload("res://addons/ironquay/import/adt_importer.gd")
const Companions := preload("res://addons/ironquay/import/companions.gd")
const Dependencies := preload("res://addons/ironquay/import/dependencies.gd")
const AlbedoAhead := preload("res://addons/ironquay/import/albedo_ahead.gd")

var _importers: Array[EditorImportPlugin] = []
## The tile importer's: see AlbedoAhead. Stopped as the plugin leaves.
var _albedo_ahead := AlbedoAhead.new(AdtImporter.ahead_baker)
var _known := {}  # every project file seen at the last scan -> true
var _scanned_once := false
var _check_queued := false


func _enter_tree() -> void:
	_add_setting(Companions.CLIENT_FOLDER, "", PROPERTY_HINT_GLOBAL_DIR, "")
	_add_setting(Companions.CLIENT_LOCALE, "enUS", PROPERTY_HINT_NONE, "")
	for importer in [BlpImporter.new(), M2Importer.new(), WmoImporter.new(), AdtImporter.new()]:
		if "albedo_ahead" in importer:
			importer.albedo_ahead = _albedo_ahead
		_importers.append(importer)
		add_import_plugin(importer)
	EditorInterface.get_resource_filesystem().filesystem_changed.connect(_queue_check)


func _exit_tree() -> void:
	var filesystem := EditorInterface.get_resource_filesystem()
	if filesystem.filesystem_changed.is_connected(_queue_check):
		filesystem.filesystem_changed.disconnect(_queue_check)
	_albedo_ahead.stop()
	for importer in _importers:
		remove_import_plugin(importer)
	_importers.clear()


func _add_setting(name: String, default: Variant, hint: int, hint_string: String) -> void:
	if not ProjectSettings.has_setting(name):
		ProjectSettings.set_setting(name, default)
	ProjectSettings.set_initial_value(name, default)
	ProjectSettings.add_property_info({"name": name, "type": typeof(default), "hint": hint, "hint_string": hint_string})


## One check when the editor is idle again, however many changes a batch of imports reports.
func _queue_check() -> void:
	if not _check_queued:
		_check_queued = true
		_on_filesystem_changed.call_deferred()


## Companions are not imported resources of their own (a skin, a group read as bytes), so their changes are
## found here: after each scan, the imports that read a changed file or missed a file that has appeared.
func _on_filesystem_changed() -> void:
	_check_queued = false
	var filesystem := EditorInterface.get_resource_filesystem()
	if filesystem.is_scanning():
		return
	var files := {}
	var sources := PackedStringArray()
	_walk(filesystem.get_filesystem(), files, sources)
	var added := {}
	if _scanned_once:
		for path in files:
			if not _known.has(path):
				added[path.get_file().to_lower()] = true
	_known = files
	_scanned_once = true
	var stale := Dependencies.stale(sources, added)
	if not stale.is_empty():
		filesystem.reimport_files.call_deferred(stale)


static func _walk(dir: EditorFileSystemDirectory, files: Dictionary, sources: PackedStringArray) -> void:
	for i in dir.get_file_count():
		var path := dir.get_file_path(i)
		files[path] = true
		if path.get_extension().to_lower() in Dependencies.KINDS and dir.get_file_import_is_valid(i):
			sources.append(path)
	for i in dir.get_subdir_count():
		_walk(dir.get_subdir(i), files, sources)
