extends Node3D

# A flight over a map, its tiles streamed around the camera straight from the client's archives by the
# addon's IronquayMapStreamer. The client is the folder given after `--` as `--client DIR`, or else the
# project setting ironquay/demo/client_dir (`ironquay sample client` writes a small one, whose map this is);
# `--map NAME` picks another map. `--quit-after SECONDS` flies a fixed path and quits (for headless runs).
# Keys: W A S D fly, Q and E down and up, Shift faster, the right mouse button held to look around, the
# wheel to change speed, Escape to quit.

const MapStreamer := preload("res://addons/ironquay/streaming/map_streamer.gd")
const DEFAULT_MAP := "SampleCoast"
const LOCALE := "enUS"
# Where the flight starts: above the sample map's first tile, looking across the tower to the mountain.
const START := Vector3(16900.0, 120.0, 16900.0)
const LOOK_AT := Vector3(16843.0, 20.0, 16747.0)
# The fixed path of a headless run: across the sample map's four tiles and back, at running height.
const PATH: Array[Vector3] = [Vector3(16900, 90, 16900), Vector3(17500, 90, 16900), Vector3(17500, 90, 17500),
		Vector3(16600, 90, 17500), Vector3(16600, 90, 16600)]
const PATH_SPEED := 60.0  # yards a second

var streamer: MapStreamer
var camera: Camera3D
var speed := 40.0
var quit_after := -1.0
var flown := 0.0


func _ready() -> void:
	var environment := Environment.new()
	environment.background_mode = Environment.BG_COLOR
	environment.background_color = Color(0.55, 0.7, 0.85)
	# Without ambient light every face turned from the sun is black.
	environment.ambient_light_source = Environment.AMBIENT_SOURCE_COLOR
	environment.ambient_light_color = Color(0.62, 0.68, 0.78)
	environment.ambient_light_energy = 0.7
	environment.fog_enabled = true
	environment.fog_light_color = environment.background_color
	environment.fog_density = 0.0012
	var world := WorldEnvironment.new()
	world.environment = environment
	add_child(world)
	var sun := DirectionalLight3D.new()
	sun.light_energy = 1.1
	add_child(sun)
	sun.look_at_from_position(Vector3.ZERO, Vector3(-1, -2, -1.3))

	camera = Camera3D.new()
	camera.far = 3000.0
	add_child(camera)
	camera.look_at_from_position(START, LOOK_AT)

	var args := OS.get_cmdline_user_args()
	quit_after = float(argument(args, "--quit-after", "-1"))
	streamer = MapStreamer.new()
	streamer.name = "Streamer"
	streamer.client_dir = client_dir()
	streamer.locale = LOCALE
	streamer.map_name = argument(args, "--map", DEFAULT_MAP)
	streamer.target = camera
	add_child(streamer)
	streamer.tile_ready.connect(func(tile: Vector2i, _node: Node3D, wait_ms: float):
		print("tile %d_%d ready after %.0f ms" % [tile.x, tile.y, wait_ms]))


static func argument(args: PackedStringArray, name: String, fallback: String) -> String:
	var at := args.find(name)
	return args[at + 1] if at >= 0 and at + 1 < args.size() else fallback


func client_dir() -> String:
	return argument(OS.get_cmdline_user_args(), "--client",
			ProjectSettings.get_setting("ironquay/demo/client_dir", ""))


func _process(delta: float) -> void:
	if quit_after >= 0.0:
		fly_path(delta)
		return
	var move := Vector3(Input.get_axis(&"ui_left", &"ui_right"), 0.0, Input.get_axis(&"ui_up", &"ui_down"))
	move.x += float(Input.is_physical_key_pressed(KEY_D)) - float(Input.is_physical_key_pressed(KEY_A))
	move.z += float(Input.is_physical_key_pressed(KEY_S)) - float(Input.is_physical_key_pressed(KEY_W))
	move.y = float(Input.is_physical_key_pressed(KEY_E)) - float(Input.is_physical_key_pressed(KEY_Q))
	var fast := 4.0 if Input.is_physical_key_pressed(KEY_SHIFT) else 1.0
	camera.position += camera.global_basis * move.limit_length(1.0) * speed * fast * delta


func _unhandled_input(event: InputEvent) -> void:
	if event is InputEventMouseMotion and Input.is_mouse_button_pressed(MOUSE_BUTTON_RIGHT):
		camera.rotation.y -= event.relative.x * 0.004
		camera.rotation.x = clampf(camera.rotation.x - event.relative.y * 0.004, -1.5, 1.5)
	elif event is InputEventMouseButton and event.pressed:
		if event.button_index == MOUSE_BUTTON_WHEEL_UP:
			speed = minf(speed * 1.25, 2000.0)
		elif event.button_index == MOUSE_BUTTON_WHEEL_DOWN:
			speed = maxf(speed / 1.25, 2.0)
	elif event is InputEventKey and event.pressed and event.physical_keycode == KEY_ESCAPE:
		get_tree().quit()


# The headless run: along PATH at PATH_SPEED, looking ahead; quits after quit_after seconds.
func fly_path(delta: float) -> void:
	flown += delta
	var along := flown * PATH_SPEED
	for i in PATH.size() - 1:
		var leg := PATH[i].distance_to(PATH[i + 1])
		if along <= leg or i == PATH.size() - 2:
			var point := PATH[i].lerp(PATH[i + 1], clampf(along / leg, 0.0, 1.0))
			camera.look_at_from_position(point, point + (PATH[i + 1] - PATH[i]).normalized() + Vector3.DOWN * 0.3)
			break
		along -= leg
	if flown >= quit_after:
		print("flew %.0f s: %d tiles loaded, %d queued, %d assets cached" % [flown, streamer.tiles_loaded,
				streamer.tiles_queued, streamer.assets_cached])
		get_tree().quit()
