import { h, render } from 'preact';
import './fonts.css';
import './styles.css';
import { Component } from './app.js';

render(h(Component, null), document.getElementById('app'));
