@tool
extends EditorImportPlugin
## What the scene importers (.m2, .wmo, .adt) share: each saves a PackedScene as .scn, has one preset and
## imports on the editor's import thread.

const Companions := preload("res://addons/ironquay/import/companions.gd")
const SceneParts := preload("res://addons/ironquay/import/scene_parts.gd")
const Dependencies := preload("res://addons/ironquay/import/dependencies.gd")


## Kept from one import to the next (the import thread's alone): see SceneParts.
var _kinds_kept := {}

func _get_save_extension() -> String:
	return "scn"


func _get_resource_type() -> String:
	return "PackedScene"


func _get_priority() -> float:
	return 1.0


func _get_format_version() -> int:
	return 1


## Meshes and textures are saved through the rendering server, which answers only the main thread.
func _can_import_threaded() -> bool:
	return false


func _get_preset_count() -> int:
	return 1


func _get_preset_name(_preset_index: int) -> String:
	return "Default"
