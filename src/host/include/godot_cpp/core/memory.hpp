#pragma once
#define memnew(m_class) (new m_class)
#define memdelete(m_ptr) (delete (m_ptr))
